// Instrument simulator (placeholder until the serial link lands).
int main() { return 0; }
