// SPDX-License-Identifier: BSD-3-Clause
// Removes what builder_help.sce made.

function korvane_cleaner_help_()
    help = get_absolute_file_path("cleaner_help.sce");
    for d = [help + "../jar"; help + "en_US/scilab_en_US_help"]
        if isdir(d) then
            rmdir(d, "s");
        end
    end
    if isfile(help + "en_US/master_help.xml") then
        deletefile(help + "en_US/master_help.xml");
    end
endfunction

korvane_cleaner_help_();
clear korvane_cleaner_help_;
