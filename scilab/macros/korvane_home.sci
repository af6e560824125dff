// SPDX-License-Identifier: BSD-3-Clause
// The toolbox's folder, ending with a file separator: the parent of the
// folder korvanelib was loaded from.
function root = korvane_home()
    [names, macros] = libraryinfo("korvanelib");
    root = fullpath(macros + filesep() + "..");
    if part(root, length(root)) <> filesep() then
        root = root + filesep();
    end
endfunction
