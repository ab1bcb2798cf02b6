// The operator console's dialogue: the twenty field prompts in register order, each asked
// again until its reply lies within the range or choices its text names; then the five words
// encoded, loaded in read-back mode, shown, and the read-back words shown and compared.
#pragma once

#include "ZorvanSettings.h"

// The twenty prompts, each repeated after a short message until its reply is valid.
ZorvanSettings AskSettings();

// One pass of the dialogue; the console image runs it for ever.
void RunConsoleDialogue();
