// The yardstick of startup_bench: maps the installer's shared libraries and returns at once.
int main() { return 0; }
