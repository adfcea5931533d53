// The owner of the test programs' precompiled header (cmake/Tessera.cmake): a build needs
// one source to compile the header with.
