// Placeholder until the console back-ends arrive.
int main() { return 0; }
