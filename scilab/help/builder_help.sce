// SPDX-License-Identifier: BSD-3-Clause
// Builds the toolbox's help pages into a help jar (needs scilab -nw or the
// full Scilab: scilab-cli cannot build help).

tbx_builder_help_lang(["en_US"], get_absolute_file_path("builder_help.sce"));
