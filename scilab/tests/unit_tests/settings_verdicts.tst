// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// One table of settings through the block dialog's check and through the
// library's own parse and check of the parameter vector those settings
// make (the program named by KORVANE_PARAMS_VERDICTS, which
// scripts/test-scilab.sh builds). The dialog takes the letters and their
// sizes from the facts the build writes from the library's table; every
// printable character still goes through both, at the payload limit and one
// letter past it, on either side. Digits are counts before a letter ("8f"),
// which both read by the same rules: the rows with counts hold them to the
// same answers.
//
// The verdicts agree, except where the dialog is stricter on purpose: it
// refuses what the library must keep accepting from stored parameter
// vectors (letters outside the table, any worker entry but 0 and 1, an
// empty port name, and a speed, a long name or a blank at an end of the
// name on a mirror block, which opens no port), and a status setting of 2, whose options entry the library can
// only read as reopening. The wait for the answer has the same limits on
// both sides.

exec(korvane_home() + "tests/helpers.sci", -1);

tool = getenv("KORVANE_PARAMS_VERDICTS", "");
if tool == "" | ~isfile(tool) then
    error("KORVANE_PARAMS_VERDICTS must name the library''s verdict program (scripts/test-scilab.sh builds it), not """ + tool + """");
end

// The parameter vector of the settings, laid out as the dialog lays it out
// but without its check: the options entry status + 2 reopen + 4 (a wait)
// after the output format when it is not 0, then the wait's ms, and with a
// line setting other than 8N1, bit 8 there and the setting's entry after it.
function ipar = raw_ipar(port, baud, threaded, informat, outformat, status, reopen, wait_ms, line)
    ipar = [baud; threaded; 0];
    strings = list(port, informat, outformat);
    for k = 1:3
        codes = ascii(strings(k));
        ipar = [ipar; size(codes, "*"); codes(:); 0];
    end
    entry = line_entry(line);
    options = status + 2 * reopen + 4 * bool2s(wait_ms <> 0) + 8 * bool2s(entry <> 801);
    if options <> 0 then
        ipar = [ipar; options];
    end
    if wait_ms <> 0 then
        ipar = [ipar; wait_ms];
    end
    if entry <> 801 then
        ipar = [ipar; entry];
    end
endfunction

// The entry of a line setting, as the test reads the layout (flow, data
// bits, parity, stop bits as decimal digits), unchecked: out-of-range
// digits stay for the library to judge, and a text of another form is -1.
function e = line_entry(line)
    e = -1;
    n = length(line);
    if n < 3 | (n > 3 & part(line, 4) <> " ") then
        return
    end
    p = strindex("NEO", part(line, 2));
    d = strindex("0123456789", part(line, 1)) - 1;
    s = strindex("0123456789", part(line, 3)) - 1;
    f = 0;
    if n > 3 then
        f = find(part(line, 5:n) == ["rtscts", "xonxoff"]);
    end
    if p == [] | d == [] | s == [] | f == [] then
        return
    end
    e = f * 1000 + d * 100 + (p - 1) * 10 + s;
endfunction

function s = times(ch, n)
    s = strcat(repmat(ch, 1, n));
endfunction

// port, speed, worker, input, output, expected: "both" accept, "neither"
// accepts, or only the "library" accepts; then, in some rows, the status
// output and reopen settings and the wait for the answer (0 when left out).
dev80 = "/dev/" + times("x", 75);
rows = list( ..
    list("mirror", 9600, 0, "b", "b", "both"), ..
    list("/dev/ttyUSB0", 115200, 1, "bw", "d", "both"), ..
    list("COM3", 1, 0, "", "", "both"), ..
    list("/dev/ttyUSB0", 2147483647, 0, "f", "F", "both"), ..
    list("/dev/ttyUSB0", 9600, 0, "bcwWsSdDiIfF_", "_IiDdSsWwcb", "both"), ..
    list("/dev/ttyUSB0", 0, 0, "b", "b", "neither"), ..
    list("/dev/ttyUSB0", -9600, 1, "b", "b", "neither"), ..
    list("mirror", 0, 0, "b", "b", "library"), ..
    list("mirror", -1, 1, "b", "b", "library"), ..
    list(dev80, 9600, 0, "b", "b", "both"), ..
    list(dev80 + "x", 9600, 0, "b", "b", "neither"), ..
    list(dev80 + "x", 9600, 1, "b", "b", "neither"), ..
    list("mirror" + times("z", 74), 9600, 0, "b", "b", "both"), ..
    list("mirror" + times("z", 75), 9600, 0, "b", "b", "library"), ..
    list("mirror" + times("z", 93), 9600, 0, "b", "b", "library"), ..
    list("mirror" + times("z", 94), 9600, 0, "b", "b", "neither"), ..
    list("", 9600, 0, "b", "b", "library"), ..
    list("ttyUSB0 ", 9600, 0, "b", "b", "neither"), ..
    list(" /dev/ttyUSB0", 115200, 1, "b", "b", "neither"), ..
    list("COM3" + ascii(9), 9600, 0, "b", "b", "neither"), ..
    list(ascii(13) + "COM3", 9600, 0, "b", "b", "neither"), ..
    list("   ", 9600, 0, "b", "b", "neither"), ..
    list(" mirror", 9600, 0, "b", "b", "neither"), ..
    list("mirror ", 9600, 0, "b", "b", "library"), ..
    list("/dev/serial/by-id/usb-My Adapter-if00", 9600, 0, "b", "b", "both"), ..
    list("mirror", 9600, 2, "b", "b", "library"), ..
    list("mirror", 9600, -1, "b", "b", "library"), ..
    list("mirror", 9600, 0, times("_", 98), "b", "both"), ..
    list("mirror", 9600, 0, times("_", 99), "b", "neither"), ..
    list("mirror", 9600, 0, times("b", 98) + "x", "b", "library"), ..
    list("mirror", 9600, 0, times("b", 99), "b", "neither"), ..
    list("mirror", 9600, 0, times("x", 100), "b", "neither"), ..
    list("mirror", 9600, 0, "b", times("d", 24) + "w", "both"), ..
    list("mirror", 9600, 0, "b", times("i", 24) + "ss", "neither"), ..
    list("mirror", 9600, 0, "b", times("q", 99), "library"), ..
    list("mirror", 9600, 0, "b", times("q", 100), "neither"), ..
    list("mirror", 9600, 0, "b", "b", "both", 1, 0), ..
    list("/dev/ttyUSB0", 9600, 1, "b", "wd", "both", 0, 1), ..
    list("COM3", 115200, 0, "b", "", "both", 1, 1), ..
    list("mirror", 9600, 0, "b", "b", "library", 2, 0), ..
    list("mirror", 9600, 0, "b", "b", "neither", 0, 2), ..
    list("mirror", 9600, 0, "b", "b", "neither", -1, 0), ..
    list("mirror", 9600, 0, "b", "b", "neither", 0, 0.5), ..
    list("mirror", 9600, 0, "b", "b", "both", 0, 0, 100), ..
    list("/dev/ttyUSB0", 9600, 1, "b", "b", "both", 1, 1, 1), ..
    list("tcp:127.0.0.1:5000", 9600, 0, "b", "b", "both", 0, 1, 10000), ..
    list("mirror", 9600, 0, "b", "b", "both", 0, 0, 0), ..
    list("mirror", 9600, 0, "b", "b", "neither", 0, 0, 10001), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 1, 0, -1), ..
    list("mirror", 9600, 0, "b", "b", "neither", 0, 0, 99999), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "both", 0, 1, 250, "8E1"), ..
    list("/dev/ttyUSB0", 9600, 1, "b", "b", "neither", 1, 0, 20000, "7E2 rtscts"), ..
    list("tcp:127.0.0.1:5000", 9600, 0, "b", "b", "both"), ..
    list("tcp:localhost:1", 1, 1, "b", "b", "both"), ..
    list("tcp:[::1]:65535", 115200, 0, "b", "b", "both"), ..
    list("udp:192.168.1.20:9000", 9600, 1, "b", "b", "both"), ..
    list("udp:127.0.0.1:9000@9001", 9600, 0, "b", "b", "both"), ..
    list("udp:[::1]:9000@1", 9600, 0, "b", "b", "both"), ..
    list("udp:h:0005", 9600, 0, "b", "b", "both"), ..
    list("tcp:127.0.0.1:5000", 0, 0, "b", "b", "neither"), ..
    list("tcp::5000", 9600, 0, "b", "b", "neither"), ..
    list("tcp:[]:5000", 9600, 0, "b", "b", "neither"), ..
    list("udp:", 9600, 0, "b", "b", "neither"), ..
    list("tcp:host", 9600, 0, "b", "b", "neither"), ..
    list("tcp:host:", 9600, 0, "b", "b", "neither"), ..
    list("tcp:host:0", 9600, 0, "b", "b", "neither"), ..
    list("udp:host:65536", 9600, 0, "b", "b", "neither"), ..
    list("tcp:host:99999999999999", 9600, 0, "b", "b", "neither"), ..
    list("tcp:host:50a0", 9600, 0, "b", "b", "neither"), ..
    list("tcp:host:-1", 9600, 0, "b", "b", "neither"), ..
    list("tcp:[::1:5000", 9600, 0, "b", "b", "neither"), ..
    list("tcp:::1:5000", 9600, 0, "b", "b", "neither"), ..
    list("tcp:[::1]", 9600, 0, "b", "b", "neither"), ..
    list("tcp:[::1]x:5000", 9600, 0, "b", "b", "neither"), ..
    list("tcp:host:5000@5001", 9600, 0, "b", "b", "neither"), ..
    list("udp:host:5000@0", 9600, 0, "b", "b", "neither"), ..
    list("udp:host:5000@", 9600, 0, "b", "b", "neither"), ..
    list("udp:host:5000@70000", 9600, 0, "b", "b", "neither"), ..
    list("tcp:my host:5000", 9600, 0, "b", "b", "neither"), ..
    list("tcp:" + times("h", 65) + ":1", 9600, 0, "b", "b", "neither"), ..
    list("tcp:" + times("h", 64) + ":1", 9600, 0, "b", "b", "both"), ..
    list("TCP:host", 9600, 0, "b", "b", "both"), ..
    list("mirror", 9600, 0, "8f", "8f", "both"), ..
    list("/dev/ttyUSB0", 9600, 1, "w8f2b", "3_2s", "both"), ..
    list("mirror", 9600, 0, "1b", "98b", "both"), ..
    list("mirror", 9600, 0, "98_", "", "both"), ..
    list("mirror", 9600, 0, "24f2_", "b", "both"), ..
    list("mirror", 9600, 0, "2b2b", "10c10s10i", "both"), ..
    list("mirror", 9600, 0, "b", "24f3b", "neither"), ..
    list("mirror", 9600, 0, "90b90b", "b", "neither"), ..
    list("mirror", 9600, 0, "99b", "b", "neither"), ..
    list("mirror", 9600, 0, "b", "0f", "neither"), ..
    list("mirror", 9600, 0, "08f", "b", "neither"), ..
    list("mirror", 9600, 0, "b", "b8", "neither"), ..
    list("mirror", 9600, 0, "8", "b", "neither"), ..
    list("mirror", 9600, 0, "b", "2x", "neither"), ..
    list("mirror", 9600, 0, "3 f", "b", "neither"), ..
    list("mirror", 9600, 0, "b", "123456789012f", "neither"), ..
    list("mirror", 9600, 0, "98_x", "b", "library"), ..
    list("mirror", 9600, 0, "x2b", "b", "library"), ..
    list("mirror", 9600, 0, "98_xx", "b", "neither"), ..
    list("mirror", 9600, 0, "b", "b", "both", 1, 0), ..
    list("mirror", 9600, 0, "4w", "2d3F", "both", 1, 1), ..
    list("usb:0403:6001", 9600, 0, "b", "b", "both"), ..
    list("usb:403:6001:A10K3JQ2", 115200, 1, "b", "b", "both"), ..
    list("usb:0403:60aF:x:y", 9600, 0, "b", "b", "both"), ..
    list("usb:0403:6001:" + times("s", 63), 9600, 0, "b", "b", "both"), ..
    list("usb:0403:6001:" + times("s", 64), 9600, 0, "b", "b", "neither"), ..
    list("usb:0403:6001:", 9600, 0, "b", "b", "neither"), ..
    list("usb:0403", 9600, 0, "b", "b", "neither"), ..
    list("usb:", 9600, 0, "b", "b", "neither"), ..
    list("usb::6001", 9600, 0, "b", "b", "neither"), ..
    list("usb:0403:", 9600, 0, "b", "b", "neither"), ..
    list("usb:10403:6001", 9600, 0, "b", "b", "neither"), ..
    list("usb:0g03:6001", 9600, 0, "b", "b", "neither"), ..
    list("usb:0403:6001", 0, 0, "b", "b", "neither"), ..
    list("USB:0403", 9600, 0, "b", "b", "both"), ..
    list("usb:0403:6001", 9600, 0, "b", "b", "both", 0, 1, "8E1"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "both", 0, 0, "8N1"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "both", 0, 0, "8E1"), ..
    list("COM3", 9600, 1, "b", "b", "both", 1, 1, "7E2 rtscts"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "both", 0, 1, "5O1 xonxoff"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "both", 0, 0, "6N2"), ..
    list("TCP:host", 9600, 0, "b", "b", "both", 0, 0, "8O1"), ..
    list("mirror", 9600, 0, "b", "b", "both", 0, 0, "8N1"), ..
    list("tcp:127.0.0.1:5000", 9600, 0, "b", "b", "both", 0, 0, "8N1"), ..
    list("mirror", 9600, 0, "b", "b", "neither", 0, 0, "8E1"), ..
    list("mirror", 9600, 0, "b", "b", "neither", 1, 0, "8N1 rtscts"), ..
    list("tcp:127.0.0.1:5000", 9600, 0, "b", "b", "neither", 0, 0, "8N2"), ..
    list("udp:127.0.0.1:5000", 9600, 1, "b", "b", "neither", 0, 0, "7E1"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "9N1"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "4E1"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "0N1"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "8N3"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "8N0"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "8X1"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "8e1"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "8N1 dsrdtr"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "8N1 "), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "8N1rtscts"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, "8N"), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, ""), ..
    list("/dev/ttyUSB0", 9600, 0, "b", "b", "neither", 0, 0, " 8N1"));

// Every printable character as a letter: the most of it that the dialog
// lets into a format, and one more. A character that the dialog refuses
// outright must take no byte in the library, so 99 of it pass there. The
// digits, counts, are the rows above.
for code = [33:47, 58:126]
    ch = ascii(code);
    n = 0;
    while n < 99 & korvane_check("mirror", 9600, 0, times(ch, n + 1), "b") == ""
        n = n + 1;
    end
    if n > 0 then
        formats = list(times(ch, n), "both", times(ch, n + 1), "neither");
    else
        formats = list(times(ch, 99), "library");
    end
    for f = 1:2:length(formats)
        rows($ + 1) = list("mirror", 9600, 0, formats(f), "b", formats(f + 1));
        rows($ + 1) = list("/dev/ttyUSB0", 9600, 1, "b", formats(f), formats(f + 1));
    end
end

// The library's verdicts, all in one run of its program.
// The status output, reopen and wait settings of a row, 0 when left out,
// and its line setting, 8N1 when left out (a row's ninth item is the wait,
// a number, or the line setting, a string).
function [status, reopen, wait_ms, line] = switches(r)
    status = 0;
    reopen = 0;
    wait_ms = 0;
    line = "8N1";
    if length(r) >= 8 then
        status = r(7);
        reopen = r(8);
    end
    if length(r) >= 9 then
        if type(r(9)) == 10 then
            line = r(9);
        else
            wait_ms = r(9);
        end
    end
    if length(r) >= 10 then
        line = r(10);
    end
endfunction

lines_in = [];
for k = 1:length(rows)
    r = rows(k);
    [status, reopen, wait_ms, line] = switches(r);
    ipar = raw_ipar(r(1), r(2), r(3), r(4), r(5), status, reopen, wait_ms, line);
    // The ports the dialog gives: the status output is one more output.
    ports = [korvane_ports(r(4)), korvane_ports(r(5)) + bool2s(status == 1)];
    lines_in($ + 1) = strcat(string([ports, ipar']), " ");
end
infile = TMPDIR + "/korvane_verdicts.in";
outfile = TMPDIR + "/korvane_verdicts.out";
mputl(lines_in, infile);
status = host("""" + tool + """ < """ + infile + """ > """ + outfile + """");
assert_checkequal(status, 0);
library = mgetl(outfile);
assert_checkequal(size(library, "*"), length(rows));

wrong = [];
for k = 1:length(rows)
    r = rows(k);
    [status, reopen, wait_ms, line] = switches(r);
    dialog_ok = korvane_check(r(1), r(2), r(3), r(4), r(5), status, reopen, wait_ms, line) == "";
    library_ok = library(k) == "ok";
    select r(6)
    case "both" then
        right = dialog_ok & library_ok;
    case "neither" then
        right = ~dialog_ok & ~library_ok;
    else
        right = ~dialog_ok & library_ok;
    end
    if ~right then
        wrong($ + 1) = msprintf("row %d (port of %d characters, speed %d, worker %d, input ""%s"", output ""%s"", status %s, reopen %s, wait %s, line ""%s""): expected %s, dialog says ""%s"", library says ""%s""", ..
                                k, length(r(1)), r(2), r(3), r(4), r(5), string(status), string(reopen), string(wait_ms), line, r(6), ..
                                korvane_check(r(1), r(2), r(3), r(4), r(5), status, reopen, wait_ms, line), library(k));
    end
end
if wrong <> [] then
    mprintf("%s\n", wrong);
end
assert_checkequal(wrong, []);
