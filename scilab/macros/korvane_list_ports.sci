// SPDX-License-Identifier: BSD-3-Clause
// The machine's serial devices, one line each: the USB identity a port name
// usb:VID:PID:SERIAL picks a device by, the device's name and its driver, as
// the block's library reads them (sysfs on Linux, SetupAPI on Windows).
// Prints them and returns them as a column of strings. Opens no device.
function ports = korvane_list_ports()
    entry = "korvane_list_ports_scilab";
    if ~c_link(entry) then
        [linked, id] = c_link("korvane_fnc");
        if ~linked then
            error("korvane_list_ports: the toolbox''s library is not loaded; load the toolbox first (atomsLoad(""korvane"") or its loader.sce)");
        end
        verbose = ilib_verbose();
        ilib_verbose(0);
        link(id, entry, "c");
        ilib_verbose(verbose);
    end
    size_ = 4096;
    for k = 1:2
        [text, length_] = call(entry, size_, 2, "i", "out", [1, size_], 1, "c", [1, 1], 3, "i");
        if length_ < size_ then
            break
        end
        size_ = length_ + 1;
    end
    ports = tokens(part(text, 1:length_), ascii(10));
    mprintf("%s\n", ports);
endfunction
