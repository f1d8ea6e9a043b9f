// The help screen's pointer to the program's information, which lies where each build of the
// program is installed: the DOS program's information file beside K-KORVU.EXE, the Linux
// program's manual page and the same text below the installation's share/k-korvu/.
#ifndef KKORVU_PLATFORM_HELPTEXTS_H
#define KKORVU_PLATFORM_HELPTEXTS_H

#if defined(KKORVU_PLATFORM_DOS)
static const char HomePageNotice[] =
    "\xFE News on the project's home page; details in K-KORVU.TXT beside the program.";
#else
static const char HomePageNotice[] =
    "\xFE News on the home page; details: man k-korvu, share/k-korvu/K-KORVU.TXT.";
#endif

#endif
