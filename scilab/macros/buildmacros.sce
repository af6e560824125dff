// SPDX-License-Identifier: BSD-3-Clause
// Compiles the toolbox's macros into the library korvanelib, and notes
// which Scilab compiled them: another version recompiles them at start.

function korvane_buildmacros_()
    macros = get_absolute_file_path("buildmacros.sce");
    genlib("korvanelib", macros, %t, %t);
    mputl(getversion(), macros + "scilab_version");
endfunction

korvane_buildmacros_();
clear korvane_buildmacros_;
