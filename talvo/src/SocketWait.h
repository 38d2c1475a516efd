// Library-internal: the time-out of one poll call for a wait of Seconds.
#pragma once

// Whole milliseconds, rounded down, at most INT_MAX (about 24.8 days; a longer wait polls
// again for the rest). Never negative, which poll would take as "forever".
int PollMilliseconds(double Seconds);
