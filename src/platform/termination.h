#pragma once
// SIGTERM and SIGINT end the program like closing its window: the event loop
// ends and the program returns 0 (a logout or `kill` is not a crash).
void quitEventLoopOnTermination();
