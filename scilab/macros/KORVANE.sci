// SPDX-License-Identifier: BSD-3-Clause
// Interface function of the KORVANE block: sends its inputs to a device on a
// serial line as one frame per activation, and sets its outputs from the
// frames the device sends back.
//
// Settings (graphics.exprs, in this order): port name, line speed in bit/s,
// worker thread (0: the simulation thread does the port I/O, 1: a worker
// thread per block does), input format, output format, status output (1:
// one more output port, a column with the rows korvane_facts_().status_names:
// link up 1 / stalled 0.5 / down 0, frames accepted, frames rejected, output
// updates since the last accepted frame, frames not sent, frames skipped for
// a newer one, late answers), reopen a vanished port (1: a missing or
// vanished device is opened again, at most every korvane_facts_().reopen_ms,
// when it comes back), wait for the answer in ms (0: none; from
// korvane_facts_().wait_ms_min to wait_ms_max: each output update waits that
// long at most for the answer to the frame sent before it), line (data bits,
// parity, stop bits and optionally the handshake of a serial port: 8N1, 8E1,
// 7E2 rtscts), low latency (1: the driver's latency is lowered while the
// block holds the port, 0: left as it is). A diagram saved with fewer
// settings has the missing ones at their defaults (0, 8N1 for the line, 1
// for low latency). A port name starting with "mirror" needs no device:
// every frame comes straight back.
function [x, y, typ] = KORVANE(job, arg1, arg2)
    x = [];
    y = [];
    typ = [];
    select job
    case "set" then
        x = arg1;
        graphics = arg1.graphics;
        model = arg1.model;
        exprs = graphics.exprs;
        // Saved before the later settings existed: each at its default.
        defaults = ["0"; "0"; "0"; "8N1"; "1"];
        if size(exprs, "*") < 10 then
            exprs = [exprs(:); defaults(size(exprs, "*") - 4:$)];
        end
        // The engine re-evaluates every block through setvalue before it
        // simulates; there a refusal must stop the run with its reason,
        // since message() there only keeps the block's previous model.
        batch = isequal(scicos_getvalue, setvalue);
        facts = korvane_facts_();
        letters = "letters " + facts.letter_list + "; " + msprintf("8f: 8 floats in one port, counts 1 to %d", facts.count_max);
        while %t do
            [ok, port, baud, threaded, informat, outformat, status, reopen, wait_ms, line, low_latency, exprs] = scicos_getvalue( ..
                "Set the serial link''s parameters", ..
                ["Port name (/dev/ttyUSB0, ttyACM0, COM3, tcp:HOST:PORT, udp:HOST:PORT, or mirror for no device)"; ..
                 "Line speed (bit/s; any positive value for a network line)"; ..
                 "Worker thread (0 or 1)"; ..
                 "Input format (" + letters + ")"; ..
                 "Output format (" + letters + ")"; ..
                 "Status output (0/1)"; ..
                 "Reopen a vanished port (0/1)"; ..
                 "Wait for the answer (ms)"; ..
                 "Line (serial port: data bits 5-8, parity N/E/O, stop bits 1/2 [rtscts|xonxoff], e.g. 8N1, 8E1, 7E2 rtscts)"; ..
                 "Low latency: lower the USB adapter''s latency timer while the block runs (1/0)"], ..
                list("str", -1, "vec", 1, "vec", 1, "str", -1, "str", -1, "vec", 1, "vec", 1, "vec", 1, "str", -1, "vec", 1), exprs);
            if ~ok then
                if batch then
                    error("KORVANE: the block''s settings cannot be evaluated: " + strcat(string(graphics.exprs), ", "));
                end
                break
            end
            why = korvane_check(port, baud, threaded, informat, outformat, status, reopen, wait_ms, line, low_latency);
            if why == "" then
                // A port of a count is a column of its elements.
                [nin, inrows] = korvane_ports(informat);
                [nout, outrows] = korvane_ports(outformat);
                // The status output is the port after the value ports.
                outsizes = [outrows, ones(nout, 1); korvane_status_size_(status)];
                [model, graphics, ok] = set_io(model, graphics, ..
                    list([inrows, ones(nin, 1)], ones(nin, 1)), list(outsizes, ones(size(outsizes, 1), 1)), 1, []);
                if ~ok then
                    why = "the block''s ports cannot be set";
                end
            end
            if why <> "" then
                if batch then
                    error("KORVANE: " + why);
                end
                message("KORVANE: " + why);
                continue
            end
            model.ipar = korvane_ipar(port, baud, threaded, informat, outformat, status, reopen, wait_ms, line, low_latency);
            graphics.exprs = exprs;
            graphics = korvane_face_(graphics, port, threaded, informat, outformat, status, reopen, wait_ms, line);
            x.graphics = graphics;
            x.model = model;
            break
        end

    case "define" then
        exprs = ["mirror"; "9600"; "0"; "b"; "b"; "0"; "0"; "0"; "8N1"; "1"];
        model = scicos_model();
        model.sim = list("korvane_fnc", 4);
        model.in = 1;
        model.in2 = 1;
        model.intyp = 1;
        model.out = 1;
        model.out2 = 1;
        model.outtyp = 1;
        model.evtin = 1;
        // Scicos calls the state update (flag 2) only for blocks with a
        // state; this one-element state is never read, it is what makes the
        // engine send a frame at every activation.
        model.dstate = 0;
        model.ipar = korvane_ipar("mirror", 9600, 0, "b", "b");
        model.blocktype = "d";
        // The outputs come from the device, not from this activation's
        // inputs, so the block adds no algebraic loop.
        model.dep_ut = [%f %f];
        // Wide enough for the face's lines between the port labels.
        x = standard_define([9 4], model, exprs, []);
        x.graphics = korvane_face_(x.graphics, "mirror", 0, "b", "b", 0, 0, 0, "8N1");
    end
endfunction

// What the block shows in Xcos, made again at every change of the
// settings: its name, the port, both formats and its mode with the status
// and reopen settings, the wait for the answer and a line setting other than
// 8N1 on its face, each line short enough to stay clear of the port labels
// at the block's default size; each port's letter and position beside it.
function graphics = korvane_face_(graphics, port, threaded, informat, outformat, status, reopen, wait_ms, line)
    modes = ["direct", "threaded"];
    mode = modes(threaded + 1);
    // Beside the mode, a line setting other than 8N1, its handshake short
    // enough for the line to stay as narrow as the formats'.
    if line <> "8N1" then
        mode = mode + " " + strsubst(strsubst(line, " rtscts", " RTS"), " xonxoff", " XON");
    end
    face = ["<b>KORVANE</b>"; korvane_face_text_(port, 14); ..
            "in " + korvane_face_text_(informat, 4) + ", out " + korvane_face_text_(outformat, 4); mode];
    switches = ["status", "reopen"];
    switches = switches([status, reopen] == 1);
    if switches <> [] then
        face = [face; strcat(switches, ", ")];
    end
    if wait_ms > 0 then
        face = [face; "wait " + string(wait_ms) + " ms"];
    end
    graphics.style = "blockWithLabel;fillColor=#eef4fb;strokeColor=#1f4e79;fontColor=#1f4e79;fontSize=10;" + ..
                     "align=center;verticalAlign=middle;displayedLabel=" + strcat(face, "<br>");
    graphics.in_label = korvane_port_labels(informat);
    graphics.out_label = korvane_port_labels(outformat);
    if status == 1 then
        graphics.out_label = [graphics.out_label; "status"];
    end
endfunction

// s as the face shows it: at most n characters, a longer one shortened in
// its middle (its start and end tell ports apart). The face is markup in a
// style, which Java's formatter reads: no "<", ">", "&" (markup) or ";"
// (the style's separator, which ends every character entity too), and "%"
// doubled.
function t = korvane_face_text_(s, n)
    if length(s) > n then
        head = ceil((n - 1) / 2);
        s = part(s, 1:head) + "…" + part(s, length(s) - (n - 1 - head) + 1:length(s));
    end
    t = strsubst(s, "<", "‹");
    t = strsubst(t, ">", "›");
    t = strsubst(t, "&", "+");
    t = strsubst(t, ";", ",");
    t = strsubst(t, "%", "%%");
endfunction

// Size of the status output port: a column of the status rows, or no port.
// (A stored diagram's shorter column, of korvane_facts_().status_rows_kept
// or status_rows_six, still runs: the block fills its first rows.)
function sz = korvane_status_size_(status)
    sz = zeros(0, 2);
    if status == 1 then
        facts = korvane_facts_();
        sz = [facts.status_rows 1];
    end
endfunction
