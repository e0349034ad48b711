// The translation unit that builds the precompiled headers (cmake/Precompiled.cmake).
