// SPDX-License-Identifier: BSD-3-Clause
#include "block/ports.h"

#include <cstdio>

#include "block/params.h"
#include "block/status.h"
#include "protocol/fields.h"

namespace {

// The engine's type code of real double ports.
constexpr int kScicosRealDouble = 10;

// The engine's sizes of a side's ports: rows, then columns, then types, one
// entry of each per port. A port of one field may have more elements, of
// which the block uses the first, as it always did; a port of a count's
// fields has exactly that many, as a column or a row.
int check_side(const char *side, const char *format, int count, const FieldPlace *places, const int *sizes,
               int ports, char *why, std::size_t why_size) {
    for (int i = 0; i < count; ++i) {
        if (!field_takes_port(format[i]) || places[i].element != 0) continue;
        const int port = places[i].port;
        if (!sizes || port >= ports) return 0;  // counted by the parameter checks
        const int elements = format_port_elements(places, count, i);
        char what[20];
        if (elements == 1)
            std::snprintf(what, sizeof what, "letter %c", format[i]);
        else
            std::snprintf(what, sizeof what, "letters %d%c", elements, format[i]);
        const int rows = sizes[port], columns = sizes[ports + port], type = sizes[2 * ports + port];
        if (type != kScicosRealDouble) {
            std::snprintf(why, why_size,
                          "korvane: %s port %d (%s) has type %d; the block reads and writes real "
                          "doubles (type %d) only",
                          side, port + 1, what, type, kScicosRealDouble);
            return -1;
        }
        if (rows < 1 || columns < 1) {
            std::snprintf(why, why_size, "korvane: %s port %d (%s) is %d by %d; it needs at least one element",
                          side, port + 1, what, rows, columns);
            return -1;
        }
        if (elements > 1 && ((rows != 1 && columns != 1) || static_cast<long long>(rows) * columns != elements)) {
            std::snprintf(why, why_size, "korvane: %s port %d (%s) is %d by %d; it must be a column (or a row) of %d elements",
                          side, port + 1, what, rows, columns, elements);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int ports_check(const BlockState *s, const scicos_block *block, char *why, std::size_t why_size) {
    if (check_side("input", s->in_format, s->in_count, s->in_places, block->insz, block->nin, why, why_size) != 0)
        return -1;
    if (check_side("output", s->out_format, s->out_count, s->out_places, block->outsz, block->nout, why,
                   why_size) != 0)
        return -1;
    if (!(s->options & kParamStatusOutput)) return 0;
    // Written whole at every output update, so its size must be exact.
    const int ports = block->nout, at = s->status_port;
    const int rows = block->outsz ? block->outsz[at] : 0, columns = block->outsz ? block->outsz[ports + at] : 0;
    const int type = block->outsz ? block->outsz[2 * ports + at] : 0;
    const long long values = static_cast<long long>(rows) * columns;
    // A column or a row: a matrix of six would pass the count alone.
    if (type != kScicosRealDouble || rows < 1 || columns < 1 || (rows != 1 && columns != 1) ||
        (values != kStatusValues && values != kStatusValuesSix && values != kStatusValuesFive)) {
        std::snprintf(why, why_size,
                      "korvane: the status output (output port %d) is %d by %d of type %d; it must be a "
                      "column of %d real doubles (type %d), or %d or %d from an older diagram",
                      at + 1, rows, columns, type, kStatusValues, kScicosRealDouble, kStatusValuesSix,
                      kStatusValuesFive);
        return -1;
    }
    return 0;
}

int ports_status_values(const BlockState *s, const scicos_block *block) {
    if (!(s->options & kParamStatusOutput) || !block->outsz) return 0;
    return block->outsz[s->status_port] * block->outsz[block->nout + s->status_port];
}
