// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// korvane_list_ports() lists what korvane-device --list lists (one function
// of the library behind both), and, in a Scilab run under umockdev with an
// FTDI adapter described to it, shows that adapter's identity, name and
// driver. No device is opened.

exec(korvane_home() + "tests/helpers.sci", -1);

ports = korvane_list_ports();
assert_checkequal(type(ports), 10);
assert_checktrue(size(ports, "*") >= 1);
tool_lines = unix_g("""" + korvane_device_tool() + """ --list");
assert_checkequal(ports(:), tool_lines(:));

// A Scilab of its own under umockdev, which shows its described devices in
// place of the machine's.
description = TMPDIR + "/ftdi.umockdev";
usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
mputl(["P: " + usb; "E: SUBSYSTEM=usb"; "A: idVendor=0403"; "A: idProduct=6001"; "A: serial=A10K3JQ2"; "";
       "P: " + usb + "/1-2:1.0"; "E: SUBSYSTEM=usb"; "E: DRIVER=ftdi_sio"; "";
       "P: " + usb + "/1-2:1.0/ttyUSB3"; "E: SUBSYSTEM=usb-serial"; "E: DRIVER=ftdi_sio"; "A: latency_timer=16"; "";
       "P: " + usb + "/1-2:1.0/ttyUSB3/tty/ttyUSB3"; "N: ttyUSB3"; "E: SUBSYSTEM=tty"; "A: dev=188:3";
       "L: device=../../../ttyUSB3"], description);
listed = TMPDIR + "/listed.txt";
script = TMPDIR + "/list_ports.sce";
mputl(["exec(""" + korvane_home() + "loader.sce"", -1);";
       "mputl(korvane_list_ports(), """ + listed + """);";
       "exit(0);"], script);
status = host("umockdev-run -d """ + description + """ -- scilab-cli -nb -f """ + script + """ > """ + TMPDIR + "/list_ports.log"" 2>&1");
assert_checkequal(status, 0);
assert_checkequal(mgetl(listed), "usb:0403:6001:A10K3JQ2 -> ttyUSB3 (driver ftdi_sio)");
