#pragma once
// Everything the library exports carries this mark; the rest is hidden.
#define TALVO_API __attribute__((visibility("default")))
