// Nothing of its own: the target that compiles the test programs' precompiled header needs a
// source to compile it with.
