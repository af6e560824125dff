// SPDX-License-Identifier: BSD-3-Clause
// Ends every korvane block still running in this Scilab (its port closed,
// its worker stopped), and returns how many there were. During a run the
// blocks ended do nothing more, and the run's end gives their memory back.
// A simulation that fails before its end (some Scilab versions never call
// the blocks' ending) has what it left running ended by the next run. The
// toolbox's quit script calls it too.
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
