// SPDX-License-Identifier: BSD-3-Clause
// Checks the settings of a KORVANE block: the five of every block, and the
// status output and reopen settings (each 0 or 1; 0 when left out).
// Returns "" when they are valid, otherwise one sentence saying what is
// wrong.
function why = korvane_check(port, baud, threaded, informat, outformat, status, reopen)
    why = "";
    if argn(2) < 6 then
        status = 0;
    end
    if argn(2) < 7 then
        reopen = 0;
    end
    if type(port) <> 10 | size(port, "*") <> 1 then
        why = "the port name must be one string";
        return
    end
    port_bytes = size(ascii(port), "*");
    if port_bytes == 0 then
        why = "the port name is empty; name a serial port (e.g. /dev/ttyUSB0, COM3), a network line (tcp:HOST:PORT, udp:HOST:PORT) or mirror";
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
    switches = list(status, "status output", reopen, "reopen a vanished port");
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
