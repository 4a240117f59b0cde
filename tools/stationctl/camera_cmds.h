// stationctl's camera and video commands.
#pragma once

// camera [still|moving|light N|error on|off]: shows or sets the simulated camera's scene
// ("error on": the camera's hard error, every frame sync fails until "error off").
int cmd_camera(int argc, char** argv, int i);
// video FILE.jpg|.png [UNIT] [main|reduced]: the last picture a unit got.
int cmd_video(int argc, char** argv, int i);
