#ifndef RESOURCEINIT_H
#define RESOURCEINIT_H

// The resources live in a static library, whose unreferenced objects the linker drops;
// every program that links the library calls this once before it uses a ":/" path.
void initTeskraResources();

#endif // RESOURCEINIT_H
