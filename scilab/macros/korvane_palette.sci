// SPDX-License-Identifier: BSD-3-Clause
// Opens the toolbox's palette diagram in Xcos: KORVANE blocks ready to copy
// into a diagram, for Scilab versions whose palette browser refuses the
// toolbox's palette. It opens a copy: the toolbox's own file stays as it
// was installed.
function korvane_palette()
    korvane_open_copy_(korvane_home() + "palette" + filesep() + "korvane_palette.zcos");
endfunction
