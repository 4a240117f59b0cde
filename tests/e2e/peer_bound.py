# The bound of every wait of the scripted peers for the station (a connection, an answer, a
# copy), the same as the scripts' E2E_BOUND_S in lib.sh: it only ends a broken build's run and
# sets no pace, so a busy machine's slowness stays well inside it.
BOUND_S = 120
