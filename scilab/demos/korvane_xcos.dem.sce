// SPDX-License-Identifier: BSD-3-Clause
// Opens the demo diagram in Xcos: a sine (format f) and a ramp (format w)
// through a KORVANE block in mirror mode, sent against received on a
// scope. Press Start; set the block's port to a device that sends every
// frame back to try the line. It opens a copy: saving it never changes
// the toolbox's own file.

korvane_open_copy_(get_absolute_file_path("korvane_xcos.dem.sce") + "korvane_demo.zcos");
