// SPDX-License-Identifier: BSD-3-Clause
// Opens the toolbox's palette diagram in Xcos: KORVANE blocks ready to copy
// into a diagram, for Scilab versions whose palette browser refuses the
// toolbox's palette.
function korvane_palette()
    xcos(korvane_home() + "palette" + filesep() + "korvane_palette.zcos");
endfunction
