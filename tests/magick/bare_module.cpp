// A library under the converter module's file name that has neither of its
// entries (a module of another program, or one built without them): the
// program must refuse to load it and name the first entry it lacks.
extern "C" __attribute__((visibility("default"))) int velkor_magick_other_entry() { return 0; }
