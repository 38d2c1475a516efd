#pragma once
// Everything the library exports carries this mark; the rest is hidden.
#define TALVO_API __attribute__((visibility("default")))
// Members of an exported class that only the library itself calls.
#define TALVO_INTERNAL __attribute__((visibility("hidden")))
