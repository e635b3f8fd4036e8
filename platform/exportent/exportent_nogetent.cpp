// Test equipment: an export-entry library that lacks getexportent.
extern "C" {
__attribute__((visibility("default"))) void setexportent(const char *, const char *) {}
__attribute__((visibility("default"))) void endexportent(void) {}
}
