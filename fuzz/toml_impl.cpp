// The one translation unit that holds toml++'s implementation for the fuzz
// targets; every other one sees its declarations only (TOML_HEADER_ONLY=0).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
