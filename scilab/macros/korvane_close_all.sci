// SPDX-License-Identifier: BSD-3-Clause
// Ends every korvane block still running in this Scilab, and returns how
// many there were. A simulation that fails before its end leaves its
// compiled blocks running (some Scilab versions never call their ending):
// their ports stay held and their worker threads run on. Call this after
// such a run, never while a simulation is running. The toolbox's quit
// script calls it too.
function n = korvane_close_all()
    n = 0;
    if ~c_link("korvane_fnc") then
        // The block's library is not linked: none of its blocks can run.
        return
    end
    if ~c_link("korvane_close_all_scilab") then
        [linked, id] = c_link("korvane_fnc");
        verbose = ilib_verbose();
        ilib_verbose(0);
        link(id, "korvane_close_all_scilab", "c");
        ilib_verbose(verbose);
    end
    n = call("korvane_close_all_scilab", "out", [1, 1], 1, "i");
endfunction
