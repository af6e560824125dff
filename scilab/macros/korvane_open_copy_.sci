// SPDX-License-Identifier: BSD-3-Clause
// Opens in Xcos a copy of one of the toolbox's diagrams, made in a folder
// korvane under SCIHOME (or TMPDIR where SCIHOME cannot be written), so
// that a user's edits and saves never change the toolbox, whose folder may
// also be read-only. Each call starts from a fresh copy.
function korvane_open_copy_(file)
    [folder_, name, ext] = fileparts(file);
    copy = "";
    for base = [SCIHOME, TMPDIR]
        folder = base + filesep() + "korvane";
        if ~isdir(folder) then
            mkdir(folder);
        end
        target = folder + filesep() + name + ext;
        if isdir(folder) then
            if copyfile(file, target) == 1 then
                copy = target;
                break
            end
        end
    end
    if copy == "" then
        error(msprintf("korvane: cannot copy %s under SCIHOME (%s) or TMPDIR (%s) to open it", file, SCIHOME, TMPDIR));
    end
    xcos(copy);
endfunction
