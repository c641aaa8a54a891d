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
// The first marker line's stand-in until the archive is whole: no reader takes it for one.
extern const char FILE_DRAFT[8];

// Sets filename to the target drive's archive, "\ZORNIK._C_" for C:.
void Concatena();
// Opens the archive as FileWork in mode; one that cannot be opened ends the run.
void FILE_Create(const char *mode);
// Takes an earlier archive out of force before /C walks the drive: its
// first line the placeholder, or else its name gone; one that stays in
// force ends the run.
void FILE_Unseal();
// Makes the archive just written count, once all of it is on the disk.
void FILE_Seal();
// Pushes what stream holds to the system; a write that failed ends the run.
void FILE_FlushOrFail(dos::FILE *stream);

// Writes a section marker line.
void FILE_WriteMark();
// Writes the first marker line's stand-in, FILE_DRAFT.
void FILE_WriteDraft();
// The current directory's section key (name 0), or its subdirectory name's, into key[80].
void FILE_DirKey(char *key, const char *name);
// The same; 0, where FILE_DirKey ends the run, when the key does not fit.
char FILE_TryDirKey(char *key, const char *name);
// Writes the current directory's path line.
void FILE_WritePath();
// Writes p's file line, unless p is a directory or a dot entry.
void FILE_WriteFile(dos::ffblk p);

// Reads the whole archive into the directory list; a read fault ends the run.
void FILE_ReadAll();
// The next line without its line end, its first 79 characters; sets final at the end.
char *FILE_ReadStr();
// The next file line of the section being read, or 0 at the section's end.
const char *FILE_ReadName();
// Puts the reader at the file lines of temp's section (temp->jump).
void FILE_Section(Card *temp);
// The reader's position as a Card's jump keeps it.
long FILE_Jump();
// Ends the run when a read of the archive has failed.
void FILE_CheckRead();

#endif
