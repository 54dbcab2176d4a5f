// The collection list of the OBS Studio property forms (Form6 for the scene
// and source keys, Form10 for the audio mixer): what the OBS plugin's reply
// with the scene collections does to the list and to the key.
//
// GUI thread only.
#pragma once

class KA_OBS;
class KTXComboBox;
class QString;
class QStringList;

// Picks the key's collection: the stored one while OBS lists it, else OBS's
// current one (a stored one passed over is logged). With one picked, the
// key stores it and the list holds the listed collections, enabled, with it
// selected; answers it. Answers "" when there is none, leaving the list as
// it is: the form then shows "None".
QString showObsCollections(KTXComboBox& list, KA_OBS& key, const QStringList& listed, const QString& current);
