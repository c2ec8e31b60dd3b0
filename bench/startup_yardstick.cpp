// The yardstick of startup_bench: linked with the installer's shared libraries (the build lists
// them from the installer itself), it maps them and returns at once.
int main() { return 0; }
