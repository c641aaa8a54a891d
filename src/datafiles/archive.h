// The archive: a text file in the drive's root with one section per
// directory (marker line, path line, file lines). /C writes it; /R and /M
// read it once into the directory list and come back to single sections.
#ifndef ZORNIK_DATAFILES_ARCHIVE_H
#define ZORNIK_DATAFILES_ARCHIVE_H

#include "catalogue/list.h"
#include "platform/disk.h"
#include "platform/stream.h"

// The section marker line's text: 0xF9 "_DIR_" 0xF9.
extern const char FILE_MARK[8];
// What stands in the first marker line's place, of its length, until the
// whole archive is on the disk: no reader takes it for a marker line.
extern const char FILE_DRAFT[8];

void Concatena();
void FILE_Create(const char *mode);
void FILE_Unseal();
void FILE_Seal();
void FILE_WriteMark();
void FILE_WriteDraft();
void FILE_DirKey(char *key, const char *name);
void FILE_WritePath();
void FILE_WriteFile(dos::ffblk p);
void FILE_ReadAll();
char *FILE_ReadStr();
void FILE_JumpChar();
const char *FILE_ReadName();
void FILE_Section(Card *temp);
long FILE_Jump();
int FILE_AtEnd();
void FILE_CheckRead();
void FILE_FlushOrFail(dos::FILE *stream);

#endif
