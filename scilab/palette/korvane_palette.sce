// SPDX-License-Identifier: BSD-3-Clause
// Writes korvane_palette.zcos, the diagram korvane_palette() opens: KORVANE
// blocks set up for the usual cases, ready to copy. Run it again after a
// change to the block's interface function:
//   scilab/run_scilab.sh --graphics scilab/palette/korvane_palette.sce

try
    here = get_absolute_file_path("korvane_palette.sce");
    exec(here + "../loader.sce", -1);
    scs_m = scicos_diagram();
    scs_m.props.title = "korvane_palette";
    settings = list(list("mirror", 9600, 0, "b", "b"), ..
                    list("/dev/ttyUSB0", 115200, 0, "f", "f"), ..
                    list("COM3", 115200, 1, "fw", "fw"));
    for k = 1:length(settings)
        s = settings(k);
        blk = korvane_block(s(1), s(2), s(3), s(4), s(5));
        // In pixels from the top left of the view, as Xcos stores blocks.
        blk.graphics.sz = 20 * blk.graphics.sz;
        blk.graphics.orig = [40 + 240 * (k - 1), 40];
        scs_m.objs(k) = blk;
    end
    xcosDiagramToScilab(here + "korvane_palette.zcos", scs_m);
    mprintf("palette: written to %s\n", here + "korvane_palette.zcos");
catch
    mprintf("palette: failed: %s\nkorvane-script: failed\n", strcat(lasterror(), " "));
    exit(1);
end
mprintf("korvane-script: done\n");
exit(0);
