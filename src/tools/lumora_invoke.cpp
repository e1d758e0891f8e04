// lumora-invoke: runs one named command against an application-data folder.
#include <cstdio>

int main() { return 0; }
