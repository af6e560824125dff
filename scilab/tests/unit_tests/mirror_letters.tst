// SPDX-License-Identifier: BSD-3-Clause
// <-- CLI SHELL MODE -->
// <-- NO CHECK REF -->
//
// In mirror mode every frame comes straight back: for each type letter,
// and for formats mixing them with zero bytes, the outputs follow the
// inputs one activation late (the engine updates outputs before states).
// The sines cross zero, so that negative values round half up and the
// signed letters bring them back negative.

exec(korvane_home() + "tests/helpers.sci", -1);

// Each value letter gets a sine whose values cross its range and wrap:
// negatives, fractions, and values past the field's width.
function src = source_for(l)
    src = GENSIN_f("define");
    select l
    case "b" then
        src.graphics.exprs = ["300.3"; "0.7"; "0.2"];
    case "c" then
        src.graphics.exprs = ["300.3"; "0.55"; "1.3"];
    case "s" then
        src.graphics.exprs = ["70000.4"; "0.65"; "0.7"];
    case "S" then
        src.graphics.exprs = ["40000"; "0.35"; "2.2"];
    case "i" then
        src.graphics.exprs = ["5e9"; "0.42"; "0.9"];
    case "I" then
        src.graphics.exprs = ["3e9"; "0.38"; "1.7"];
    case "w" then
        src.graphics.exprs = ["70000.4"; "0.6"; "0.3"];
    case "W" then
        src.graphics.exprs = ["40000"; "0.5"; "1"];
    case "d" then
        src.graphics.exprs = ["5e9"; "0.45"; "0.1"];
    case "D" then
        src.graphics.exprs = ["3e9"; "0.4"; "2"];
    case "f" then
        src.graphics.exprs = ["1234.5678"; "0.37"; "0.1"];
    else
        src.graphics.exprs = ["1e-3"; "0.33"; "0.4"];
    end
endfunction

// Direct mirror mode for every letter; threaded mirror mode, where the
// worker moves the frames, for the mixed formats, paced to real time with
// a period far longer than the worker needs to pass a frame on.
cases = list(list(0, 1, ["b"; "c"; "w"; "W"; "s"; "S"; "d"; "D"; "i"; "I"; "f"; "F"; "_b"; ..
                         "bcwWsSdDiIfF"; "b_w__F_"; "c_S__I_"]), ..
             list(1, 0.1, ["bcwWsSdDiIfF"; "b_w__F_"]));
for c = 1:length(cases)
    threaded = cases(c)(1);
    period = cases(c)(2);
    formats = cases(c)(3);
    for k = 1:size(formats, "*")
        fmt = formats(k);
        letters = korvane_value_letters(fmt);
        sources = list();
        for i = 1:size(letters, "*")
            sources(i) = source_for(letters(i));
        end
        blk = korvane_block("mirror", 9600, threaded, fmt, fmt);
        steps = 25;
        scs_m = korvane_loop_diagram(blk, sources, period, steps * period, "rec", 100, %t);
        if threaded == 1 then
            scs_m.props.tol(5) = 1;
        end
        clear rec;
        scicos_simulate(scs_m, list(), "nw");
        assert_checkequal(size(rec.values), [steps, 2 * size(letters, "*")]);
        korvane_assert_follows(rec, fmt, 1, size(letters, "*") + 1, threaded == 1);
    end
end
