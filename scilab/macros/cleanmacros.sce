// SPDX-License-Identifier: BSD-3-Clause
// Removes what buildmacros.sce and the start script compiled.

function korvane_cleanmacros_()
    macros = get_absolute_file_path("cleanmacros.sce");
    binaries = findfiles(macros, "*.bin");
    if ~isempty(binaries) then
        deletefile(macros + binaries);
    end
    for f = ["lib", "names", "scilab_version"]
        if isfile(macros + f) then
            deletefile(macros + f);
        end
    end
endfunction

korvane_cleanmacros_();
clear korvane_cleanmacros_;
