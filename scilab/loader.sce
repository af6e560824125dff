// SPDX-License-Identifier: BSD-3-Clause
// Loads the korvane toolbox into Scilab: exec("<this folder>/loader.sce", -1).
// The toolbox's builder writes the same file into a package.
exec(get_absolute_file_path("loader.sce") + "etc" + filesep() + "korvane.start", -1);
