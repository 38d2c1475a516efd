#pragma once
// Everything the plug-in exports carries this mark; the rest is hidden.
#define VOXTREL_API __attribute__((visibility("default")))
