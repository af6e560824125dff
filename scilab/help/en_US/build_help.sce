// SPDX-License-Identifier: BSD-3-Clause
// Builds the English help pages of the toolbox.

tbx_build_help(TOOLBOX_TITLE, get_absolute_file_path("build_help.sce"));
