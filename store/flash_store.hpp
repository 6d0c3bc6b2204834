// The flash project store (store/flash_store.cpp): what the start-up restores.
#pragma once

// The empty project, then the settings page: the number base and the project
// to restore.
void popFlashPage25();
// The project the settings page names (or the empty project), the status
// report, and the auto-start.
void popFlashProject();
// SAVE.
void op_SAVEFLASH();
