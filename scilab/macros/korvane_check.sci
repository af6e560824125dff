// SPDX-License-Identifier: BSD-3-Clause
// Checks the settings of a KORVANE block: the five of every block, the
// status output and reopen settings (each 0 or 1; 0 when left out), the
// wait for the answer in ms (0, no wait, when left out; else
// korvane_facts_().wait_ms_min to wait_ms_max), the line setting ("8N1"
// when left out) and low latency (1 or 0; 1 when left out). Returns ""
// when they are valid, otherwise one sentence saying what is wrong; and the
// line setting's entry of the parameter vector (korvane_line_parts_), -1
// when it is refused or not reached.
function [why, line_entry] = korvane_check(port, baud, threaded, informat, outformat, status, reopen, wait_ms, line, low_latency)
    why = "";
    line_entry = -1;
    if argn(2) < 6 then
        status = 0;
    end
    if argn(2) < 7 then
        reopen = 0;
    end
    if argn(2) < 8 then
        wait_ms = 0;
    end
    if argn(2) < 9 then
        line = "8N1";
    end
    if argn(2) < 10 then
        low_latency = 1;
    end
    if type(port) <> 10 | size(port, "*") <> 1 then
        why = "the port name must be one string";
        return
    end
    port_bytes = size(ascii(port), "*");
    if port_bytes == 0 then
        why = "the port name is empty; name a serial port (e.g. /dev/ttyUSB0, COM3, usb:VID:PID), a network line (tcp:HOST:PORT, udp:HOST:PORT) or mirror";
        return
    end
    // A blank at either end cannot be seen in the dialog, nor in a message.
    codes = ascii(port);
    blanks = [32 9 10 13];
    if or(codes(1) == blanks) | or(codes($) == blanks) then
        why = msprintf("the port name ""%s"" has a blank at its start or end; remove it", port);
        return
    end
    facts = korvane_facts_();
    if port_bytes > facts.port_name_max then
        why = msprintf("the port name has %d characters; at most %d are allowed", port_bytes, facts.port_name_max);
        return
    end
    why = korvane_check_network_(port, facts.host_max);
    if why == "" then
        why = korvane_check_usb_(port);
    end
    if why <> "" then
        why = "the port name """ + port + """ " + why;
        return
    end
    if type(baud) <> 1 | size(baud, "*") <> 1 then
        why = "the line speed must be one positive integer (bits per second)";
        return
    end
    if ~isreal(baud) | isnan(baud) | baud <> floor(baud) | baud < 1 | baud > 2147483647 then
        why = msprintf("the line speed must be a positive integer (bits per second) up to 2147483647, not %s", string(baud));
        return
    end
    if type(threaded) <> 1 | size(threaded, "*") <> 1 then
        why = "the worker thread setting must be 0 or 1";
        return
    end
    if ~isreal(threaded) | and(threaded <> [0 1]) then
        why = msprintf("the worker thread setting must be 0 or 1, not %s", string(threaded));
        return
    end
    switches = list(status, "status output", reopen, "reopen a vanished port", low_latency, "low latency");
    for k = 1:2:length(switches)
        v = switches(k);
        if type(v) <> 1 | size(v, "*") <> 1 then
            why = "the " + switches(k + 1) + " setting must be 0 or 1";
            return
        end
        if ~isreal(v) | and(v <> [0 1]) then
            why = msprintf("the %s setting must be 0 or 1, not %s", switches(k + 1), string(v));
            return
        end
    end
    waits = msprintf("0 (no wait) or %d to %d ms", facts.wait_ms_min, facts.wait_ms_max);
    if type(wait_ms) <> 1 | size(wait_ms, "*") <> 1 then
        why = "the wait for the answer must be one number: " + waits;
        return
    end
    if ~isreal(wait_ms) | isnan(wait_ms) | wait_ms <> floor(wait_ms) | (wait_ms <> 0 & (wait_ms < facts.wait_ms_min | wait_ms > facts.wait_ms_max)) then
        why = msprintf("the wait for the answer must be %s, not %s", waits, string(wait_ms));
        return
    end
    [why, line_entry] = korvane_check_line_(line, port);
    if why <> "" then
        line_entry = -1;
        return
    end
    formats = list(informat, "input", outformat, "output");
    for k = 1:2
        f = formats(2 * k - 1);
        side = formats(2 * k);
        why = korvane_check_format_(f, side, facts);
        if why <> "" then
            return
        end
    end
endfunction

// A network line's name: tcp:HOST:PORT, udp:HOST:PORT or
// udp:HOST:PORT@LOCALPORT, HOST a name, an IPv4 address or a bracketed IPv6
// address. Returns "" for any other name, or the words that complete "the
// port name ... ". The library parses the same names (src/line/line.cpp);
// the engine test of verdicts holds the two to the same answers.
function why = korvane_check_network_(port, host_max)
    why = "";
    kind = part(port, 1:4);
    if kind <> "tcp:" & kind <> "udp:" then
        return
    end
    rest = part(port, 5:length(port));
    at = strindex(rest, "@");
    local = "";
    if ~isempty(at) then
        if kind == "tcp:" then
            why = "has a local port (@LOCALPORT), which only udp lines take";
            return
        end
        local = part(rest, at(1) + 1:length(rest));
        rest = part(rest, 1:at(1) - 1);
    end
    if part(rest, 1) == "[" then
        closing = strindex(rest, "]");
        if isempty(closing) then
            why = "has an unclosed bracket; write an IPv6 host as [::1]";
            return
        end
        host = part(rest, 2:closing(1) - 1);
        after = part(rest, closing(1) + 1:length(rest));
        if part(after, 1) <> ":" then
            why = "has no port after the host; write tcp:HOST:PORT, e.g. tcp:[::1]:5000";
            return
        end
        number = part(after, 2:length(after));
    else
        colons = strindex(rest, ":");
        if isempty(colons) then
            why = "has no port; write tcp:HOST:PORT, udp:HOST:PORT or udp:HOST:PORT@LOCALPORT";
            return
        end
        host = part(rest, 1:colons($) - 1);
        number = part(rest, colons($) + 1:length(rest));
        if ~isempty(strindex(host, ":")) then
            why = "has an IPv6 host without brackets; write it as tcp:[::1]:5000";
            return
        end
    end
    if host == "" then
        why = "has an empty host; write tcp:HOST:PORT";
        return
    end
    if length(host) > host_max then
        why = msprintf("has a host of %d characters; at most %d are allowed", length(host), host_max);
        return
    end
    if ~isempty(strindex(host, ["[", "]", "@", " ", "/"])) then
        why = "has a host with a character no host name or address has";
        return
    end
    why = korvane_check_port_number_(number, "port");
    if why == "" & ~isempty(at) then
        why = korvane_check_port_number_(local, "local port");
    end
endfunction

// The line setting: data bits, parity letter and stop bits, then optionally
// " rtscts" or " xonxoff", on a serial port; anything but 8N1 is refused
// on a line that is no serial port. The library reads the same settings
// from korvane_line_parts_'s number (src/line/serial/line_settings.cpp) with
// the same reasons; the engine test of verdicts holds the two to the same
// answers.
function [why, entry] = korvane_check_line_(line, port)
    why = "";
    entry = -1;
    if type(line) <> 10 | size(line, "*") <> 1 then
        why = "the line setting must be one string, e.g. 8N1";
        return
    end
    facts = korvane_facts_();
    letters = facts.line_parity_letters';
    words = facts.line_flow_words';
    data_range = msprintf("%d to %d", facts.line_data_bits_min, facts.line_data_bits_max);
    stop_range = msprintf("1 or %d", facts.line_stop_bits_max);
    form = "data bits " + data_range + ", parity " + strcat(letters(1:$-1), ", ") + " or " + letters($) + ..
           ", stop bits " + stop_range + ", then optionally """ + strcat(" " + words, """ or """) + """ (e.g. 8N1, 8E1, 7E2 rtscts)";
    [entry, parity, flow] = korvane_line_parts_(line, letters, words);
    reason = "";
    if entry == -1 then
        reason = "is not a line setting: write " + form;
    elseif parity < 0 then
        reason = "has parity ''" + part(line, 2) + "''; it is N (none), E (even) or O (odd)";
    elseif flow < 0 then
        reason = "has flow control """ + part(line, 5:24) + """; it is " + strcat(words, " or ");
    else
        data_bits = modulo(floor(entry / 100), 10);
        stop_bits = modulo(entry, 10);
        if data_bits < facts.line_data_bits_min | data_bits > facts.line_data_bits_max then
            reason = msprintf("has %d data bits; a serial line has %s", data_bits, data_range);
        elseif stop_bits < 1 | stop_bits > facts.line_stop_bits_max then
            reason = msprintf("has %d stop bits; a serial line has %s", stop_bits, stop_range);
        end
    end
    if reason <> "" then
        why = "the line setting """ + line + """ " + reason;
        return
    end
    if entry <> facts.line_plain_entry & (or(part(port, 1:4) == ["tcp:", "udp:"]) | part(port, 1:6) == "mirror") then
        why = "the line setting """ + line + """ is for a serial port; """ + port + """ carries bytes, not characters on a wire: set the line to 8N1";
    end
endfunction

// The parameter vector's number for a line setting, and its parity and
// flow codes (by their place in `letters` and `words`, the library's
// tables): thousands the flow control (0 none, 1 rtscts, 2 xonxoff),
// hundreds the data bits, tens the parity (0 N, 1 E, 2 O), ones the stop
// bits; 801 is 8N1. entry -1 when the shape is wrong, parity or flow -1
// when the letter or the word is unknown.
function [entry, parity, flow] = korvane_line_parts_(line, letters, words)
    entry = -1;
    parity = -1;
    flow = 0;
    codes = ascii(line);
    digit = ascii("0"):ascii("9");
    n = size(codes, "*");
    if n < 3 then
        return
    end
    if ~or(codes(1) == digit) | ~or(codes(3) == digit) | (n > 3 & codes(min(n, 4)) <> ascii(" ")) then
        return
    end
    parity = find(part(line, 2) == letters) - 1;
    if parity == [] then
        parity = -1;
    end
    if n > 3 then
        flow = find(part(line, 5:n) == words);
        if flow == [] then
            flow = -1;
        end
    end
    entry = max(flow, 0) * 1000 + (codes(1) - ascii("0")) * 100 + max(parity, 0) * 10 + (codes(3) - ascii("0"));
endfunction

// A serial device by its USB identity: usb:VID:PID or usb:VID:PID:SERIAL,
// VID and PID of 1 to 4 hexadecimal digits. Returns "" for any other name,
// or the words that complete "the port name ... ", as the library's parse
// (src/line/serial/usb_devices.cpp) gives them.
function why = korvane_check_usb_(port)
    why = "";
    if part(port, 1:4) <> "usb:" then
        return
    end
    rest = part(port, 5:length(port));
    colons = strindex(rest, ":");
    if isempty(colons) then
        why = "has no product ID; write usb:VID:PID or usb:VID:PID:SERIAL, e.g. usb:0403:6001";
        return
    end
    vid = part(rest, 1:colons(1) - 1);
    if size(colons, "*") > 1 then
        pid = part(rest, colons(1) + 1:colons(2) - 1);
        serial = part(rest, colons(2) + 1:length(rest));
    else
        pid = part(rest, colons(1) + 1:length(rest));
        serial = [];
    end
    ids = list(vid, "vendor", pid, "product");
    for k = 1:2:4
        digits = ascii(convstr(ids(k), "l"));
        if isempty(digits) | size(digits, "*") > 4 | ..
           or(~((digits >= ascii("0") & digits <= ascii("9")) | (digits >= ascii("a") & digits <= ascii("f")))) then
            why = "has a " + ids(k + 1) + " ID that is not 1 to 4 hexadecimal digits; write usb:VID:PID, e.g. usb:0403:6001";
            return
        end
    end
    most = korvane_facts_().usb_serial_max;
    if serial == "" then
        why = "has an empty serial number; leave the last colon out, or write usb:VID:PID:SERIAL";
    elseif ~isempty(serial) & size(ascii(serial), "*") > most then
        why = msprintf("has a serial number of %d characters; at most %d are allowed", size(ascii(serial), "*"), most);
    end
endfunction

function why = korvane_check_port_number_(number, what)
    why = "";
    if number == "" then
        why = "has no " + what + "; write tcp:HOST:PORT, udp:HOST:PORT or udp:HOST:PORT@LOCALPORT";
        return
    end
    codes = ascii(number);
    if or(codes < ascii("0") | codes > ascii("9")) then
        why = "has a " + what + " that is not a number; ports are 1 to 65535";
        return
    end
    value = strtod(number);
    if value > 65535 then
        why = "has a " + what + " above 65535; ports are 1 to 65535";
    elseif value < 1 then
        why = "has " + what + " 0; ports are 1 to 65535";
    end
endfunction

function why = korvane_check_format_(f, side, facts)
    why = "";
    if type(f) <> 10 | size(f, "*") <> 1 then
        why = "the " + side + " format must be one string of type letters";
        return
    end
    written = ascii(f);
    if isempty(written) then
        return
    end
    if size(written, "*") > facts.string_max then
        why = msprintf("the %s format has %d letters; at most %d are allowed", side, size(written, "*"), facts.string_max);
        return
    end
    [codes, elements, letters, sizes, fault] = korvane_format_expand_(f, facts);
    unknown = codes(sizes == 0);
    if fault == "" & ~isempty(unknown) then
        why = msprintf("the %s format has unknown letters ""%s""; the letters are %s, each with a count 1 to %d before it (8f: 8 floats in one port) or none", ..
                       side, ascii(unique(unknown)), facts.letter_groups, facts.count_max);
        return
    end
    if fault <> "" then
        why = "the " + side + " format " + fault;
        return
    end
    if sum(sizes) > facts.payload_max then
        why = msprintf("the %s format needs %d payload bytes; a frame carries at most %d", side, sum(sizes), facts.payload_max);
        return
    end
endfunction
