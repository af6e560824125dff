// SPDX-License-Identifier: BSD-3-Clause
// Builds the korvane toolbox in place: the macros compiled into the
// library korvanelib, the help pages into a help jar (not in scilab-cli,
// which cannot build help), loader.sce and cleaner.sce. The block's
// library file goes into lib/ before this runs (scripts/package.sh does
// both).

mode(-1);
lines(0);

function korvane_builder_()
    TOOLBOX_NAME = "korvane";
    TOOLBOX_TITLE = "Korvane";
    toolbox_dir = get_absolute_file_path("builder.sce");
    if ~with_module("xcos") then
        error("korvane: the toolbox needs Scilab''s xcos module");
    end
    if ~isdef("tbx_build_loader") then
        error("korvane: the toolbox needs Scilab''s modules_manager module");
    end
    tbx_builder_macros(toolbox_dir);
    if or(getscilabmode() == ["STD"; "NW"]) then
        tbx_builder_help(toolbox_dir);
    else
        mprintf("korvane: help pages not built: Scilab in %s mode cannot build help (use scilab -nw)\n", getscilabmode());
    end
    tbx_build_loader(toolbox_dir);
    tbx_build_cleaner(toolbox_dir);
endfunction

korvane_builder_();
clear korvane_builder_;
