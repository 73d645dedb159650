#ifndef TESSEL_SERVER_CONNMGR_CONNECTION_POINTS_H_
#define TESSEL_SERVER_CONNMGR_CONNECTION_POINTS_H_

/// The connection points a program declares at start-up: which assemblies an
/// I/O connection of each kind may join (appcontype.cpp).

/// Reserves a point; false (no change) when 5 points of the kind exist.
/// For an exclusive owner a configuration id of -1 expects no
/// configuration path.
bool ConfigureExclusiveOwnerConnectionPoint(int output_assembly, int input_assembly, int config_assembly);
bool ConfigureInputOnlyConnectionPoint(int output_assembly, int input_assembly, int config_assembly);
bool ConfigureListenOnlyConnectionPoint(int output_assembly, int input_assembly, int config_assembly);

#endif  // TESSEL_SERVER_CONNMGR_CONNECTION_POINTS_H_
