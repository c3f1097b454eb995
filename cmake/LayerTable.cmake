# The layers of src/ and what each may include besides itself: a folder of src/ is a layer, and
# the migration's sub-folders are layers of their own. The layers only look down; the drawing in
# ARCHITECTURE.md is this table. Read by cmake/Layers.cmake (each library compiles against a
# view of src/ holding only the layers it may include) and cmake/CheckLayers.cmake (the ctest
# check of every #include, which also sees the migration's sub-layers).
set(allowed_platform "")
set(allowed_engine platform)
set(allowed_schema engine platform)
set(allowed_backup platform)
set(allowed_hintbox platform)
set(allowed_migration/tables backup schema engine platform)
set(allowed_migration/register migration/tables backup schema engine platform)
set(allowed_migration/plan migration/register migration/tables backup schema engine platform)
set(allowed_migration/transaction backup platform)
# The driver and its phases are one layer: each phase is a member function of TConversione.
set(allowed_migration/driver migration/phases migration/transaction migration/plan
    migration/register migration/tables backup schema engine platform)
set(allowed_migration/phases migration/driver migration/transaction migration/plan
    migration/register migration/tables backup schema engine platform)
set(allowed_shell hintbox migration/driver migration/phases migration/transaction migration/plan
    migration/register migration/tables backup schema engine platform)
set(allowed_cli shell hintbox migration/driver migration/phases migration/transaction
    migration/plan migration/register migration/tables backup schema engine platform)
