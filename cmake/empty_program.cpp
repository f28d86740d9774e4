// A program whose own code is not built yet: it starts and ends at once.
int main() { return 0; }
