// SPDX-License-Identifier: BSD-3-Clause
// The toolbox's demos, as demo_gui() lists them.

function subdemolist = korvane_demo_gateway_()
    demopath = get_absolute_file_path("korvane.dem.gateway.sce");
    subdemolist = ["Sine and ramp through the block (mirror mode, Xcos)", "korvane_xcos.dem.sce"];
    subdemolist(:, 2) = demopath + subdemolist(:, 2);
endfunction

subdemolist = korvane_demo_gateway_();
clear korvane_demo_gateway_;
