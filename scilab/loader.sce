// Loads the korvane toolbox into Scilab: exec("<this folder>/loader.sce", -1)
// Set KORVANE_LIBRARY to the path of a libkorvane built elsewhere.
exec(get_absolute_file_path("loader.sce") + "etc" + filesep() + "korvane.start", -1);
