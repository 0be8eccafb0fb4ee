#pragma once
// Chooses, before QApplication exists, the lighter of Qt's ways to wait, to
// paint on X11, to match and to sort names, unless the user's environment
// already says otherwise:
// - QT_NO_GLIB=1: Qt's own event dispatcher, fewer system calls per wake-up
//   than glib's main loop;
// - QT_XCB_NO_MITSHM=1: images go to the X server over the socket, so
//   painting a region that the previous put still holds does not wait for the
//   server (a round trip and a wake-up at every chart step);
// - QT_ENABLE_REGEXP_JIT=0: the save dialog's few name patterns are matched
//   without compiling them to machine code (the compiler and its code pages
//   cost about 0.3 MB for patterns matched a few hundred times);
// - LC_COLLATE=C: Qt's file model sorts the save dialog's names with the
//   region's collator, for a French region ICU's (about 1.8 MB of code and
//   tables once opened); the dialog orders its names itself
//   (filenameorder.h), and nothing else in the program collates. LC_ALL,
//   which would override it, is spelt out category by category first, so
//   numbers, dates and the rest keep the region it names.
// A value the user's environment gives any of them is left as it is.
// It also keeps the C library to one allocation arena: the program's threads
// (the X event reader, the accessibility bus, the dialog's folder reader)
// allocate little, and an arena of their own each would keep memory that the
// main thread's could reuse.
// And it has the application object call lightenCLibraryLocale() once it has
// set the C library's locale from the region.
void chooseLightRuntime();

// - The C library's own messages stay in C. Nobody reads them: the program
//   words its errors itself and shows error numbers, and Qt's error strings,
//   which repeat them, are only matched back to numbers (systemErrorNumber).
//   In C the C library never loads its translation (about 0.15 MB in French,
//   read at the first error Qt words, such as a pseudo-terminal refusing the
//   modem lines).
// - The C library maps its locale archive whole and, loading a region, reads
//   a word here and there in every one of the region's categories, the
//   collation's large tables included; the kernel maps the pages around each
//   read (about 0.7 MB for French). They are unmapped again: what the C
//   library reads later (character classes, the time formats) is mapped back
//   from the page cache as it is read. The pages are clean and shared, so
//   this changes what the program holds mapped, not what it has to read.
void lightenCLibraryLocale();
