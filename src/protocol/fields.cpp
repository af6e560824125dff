// Type letters: the conversions themselves are inline in fields.h.
#include "protocol/fields.h"

bool field_takes_port(char letter) { return letter != '_' && field_size(letter) > 0; }
