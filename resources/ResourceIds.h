/* The numbers of the program's resources, in one place: the resource script
 * (thornvale.rc, through the resource compiler's C preprocessor), the program
 * that finds them and the build that links them on other systems
 * (resources/CMakeLists.txt reads the lines below) all take them from here.
 * Plain #defines, one a line, as both the resource compiler and that reader
 * understand nothing else. */
#ifndef QUOREL_RESOURCES_RESOURCE_IDS_H
#define QUOREL_RESOURCES_RESOURCE_IDS_H

/* The game's web files as a ZIP archive. */
#define QUOREL_ARCHIVE_TYPE 256
#define QUOREL_ARCHIVE_ID 1000

/* The program's icon group (RT_GROUP_ICON). */
#define QUOREL_ICON_GROUP_ID 100

#endif
