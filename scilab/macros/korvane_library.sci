// SPDX-License-Identifier: BSD-3-Clause
// Path of the block's library file, looked for in this order: the
// environment variable KORVANE_LIBRARY, the toolbox's own lib folder (where
// an installed toolbox keeps it), the build folders of a source checkout.
// root is the toolbox's folder, ending with a file separator.
function path = korvane_library(root)
    path = getenv("KORVANE_LIBRARY", "");
    if path <> "" then
        if ~isfile(path) then
            error("korvane: KORVANE_LIBRARY names " + path + ", which is not a file");
        end
        return
    end
    if getos() == "Windows" then
        names = ["korvane.dll"; "libkorvane.dll"];
    else
        names = "libkorvane" + getdynlibext();
    end
    folders = [root + "lib"; ..
               root + ".." + filesep() + "build" + filesep() + "release" + filesep() + "src"; ..
               root + ".." + filesep() + "build" + filesep() + "windows" + filesep() + "bin"];
    for i = 1:size(folders, "*")
        for j = 1:size(names, "*")
            candidate = folders(i) + filesep() + names(j);
            if isfile(candidate) then
                path = fullpath(candidate);
                return
            end
        end
    end
    error("korvane: the block''s library " + names(1) + " was not found in " + strcat(folders, ", ") + ..
          "; build it (cmake --preset release && cmake --build --preset release --target korvane) or set KORVANE_LIBRARY");
endfunction
