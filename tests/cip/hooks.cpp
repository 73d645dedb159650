// Application hook the stack's tick calls; these tests run no ticks.
void HandleApplication() {}
