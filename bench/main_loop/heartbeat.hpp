#pragma once
// A main-loop heartbeat: a high-priority timer every millisecond whose longest gap between two
// beats, while armed, is the longest time the main loop was blocked.
namespace tavrin::bench {

// Starts the timer; call once on the main thread after gtk_init.
void start_heartbeat();
// Forgets the longest gap so far and starts watching.
void arm_heartbeat();
// The longest gap in milliseconds since the last arm, including the one up to now.
double longest_block_ms();

}  // namespace tavrin::bench
