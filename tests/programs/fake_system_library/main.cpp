// A stand-in for a planted system library: tests copy this image under a system library's name
// into a folder of their own and load it from there. Its export must not need the C runtime,
// since a module loaded as a library never runs this program's start-up code.

extern "C" __declspec(dllexport) int FakeLibraryMarker() { return 0x7A11; }

int main() { return FakeLibraryMarker() == 0x7A11 ? 0 : 1; }
