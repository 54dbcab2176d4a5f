<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>AbstrDetailView</name>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Align Top</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Align Middle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Align Bottom</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AccountAbstract</name>
    <message>
        <source>The saved sign-in could not be read from the keyring.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AccountMgr</name>
    <message>
        <source>Not signed in. Press one of its keys to sign in again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form</name>
    <message>
        <source>Content:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0 items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 items</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form1</name>
    <message>
        <source>Hotkey:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hotkey2:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hotkey 1:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hotkey 2:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click to assign</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Observing keystrokes…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form2</name>
    <message>
        <source>Profile:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&apos;Next Profile&apos; jumps to the next Profile in the profiles list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next Profile</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form3</name>
    <message>
        <source>Content:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Access in background</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send a web request without opening a browser window.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>App / File:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>URL:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form4</name>
    <message>
        <source>Account:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profile:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only works when you’re live</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form5</name>
    <message>
        <source>Action:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous Track</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play / Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next Track</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Increase Volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Decrease Volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brighter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Darker</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>High</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Medium</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Low</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form7</name>
    <message>
        <source>1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>10</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>15</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>30</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>60</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>120</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>90</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>150</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>180</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0 Minutes (Any followers)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>10 Minutes (Most Popular)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>30 Minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 Hour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 Day</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 Week</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 Month</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3 Months</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FormSoundBoard</name>
    <message>
        <source>Play / Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play / Overlap</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play / Restart</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Action:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Volume:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Supported Formats: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> %1,</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sounds %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FormTextAction</name>
    <message>
        <source>Text:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Press Enter after message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add text here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;font color=&quot;red&quot;&gt;%1&lt;/font&gt; / %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FormTwitter</name>
    <message>
        <source>The file size of a video can&apos;t exceed %1 MB.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file size of a GIF can&apos;t exceed %1 MB.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file size of an image can&apos;t exceed %1 MB.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can only repost this tweet every 12 hours.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; cannot be uploaded to Twitter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Twitter Media (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select Twitter Media</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form_MA</name>
    <message>
        <source>Profile:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select Profile...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Form_MT</name>
    <message>
        <source>Delay:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KA_HotKey</name>
    <message>
        <source>Win+</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alt+</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shift+</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Numpad %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KTXApplicationInformation</name>
    <message>
        <source>LOCALIZED_LANGUAGE_CODE</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KTXBrowserSignIn</name>
    <message>
        <source>Another program on this computer uses port %1, where your browser hands the sign-in back to Tessaly Pad. Close that program and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad cannot take the sign-in back from your browser on port %1 (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad could not open your web browser for the sign-in. Check that the desktop has a default web browser and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue in your browser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to %1 in your browser. This box closes by itself when the sign-in is done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in cannot go on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To sign in now, copy the address from the details below into your web browser. This box closes by itself when the sign-in is done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in did not complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in to %1 was refused, so the account is not linked.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What your browser brought back does not match the sign-in to %1, so the account is not linked.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KTXLiveChat</name>
    <message>
        <source>%1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KTXMixer</name>
    <message>
        <source>Mixer closed on 22 July 2020.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KTXMultiDevicesModelManager</name>
    <message>
        <source>Tessaly Pad %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KTXTessalyPadApplication</name>
    <message>
        <source>Close Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimize Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KTXUpdateProgressDialog</name>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KeyItemGridView</name>
    <message>
        <source>Edit Profiles...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to replace this action?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t ask me again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move to Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to delete this action?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Select a key to configure its action.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drag an action from the right
and drop it on an empty key above.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Soundboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad has no folder for its data.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profiles can be neither loaded nor saved until the folder Korvain/TessalyPad can be created in your data folder ($XDG_DATA_HOME, else ~/.local/share).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Tessaly Pad Detected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to copy the profiles from another %1?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to copy the profiles from &quot;%1&quot; to your new %2?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Gathering TessalyPad device information for firmware update

Do not unplug hardware
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Firmware update in progress…

Do not unplug hardware
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Update successful
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Update failed
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configure Tessaly Pad</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Tessaly Pad</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to quit Tessaly Pad?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pressing keys won&apos;t have any effect until you launch this app again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t ask me again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A %1 cannot be told apart from another one: it reports no serial number.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing the firmware built into this program into the keypads of this model can mend this. The keypads are closed while it is written; do not unplug them meanwhile. Update the firmware now?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update Firmware</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Preference</name>
    <message>
        <source>Open %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to remove this account?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Actions will no longer be able to access &quot;%1&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No device found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serial Number:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select Firmware File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Firmware update in progress

Do not unplug hardware
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Update successful
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
Update failed
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to forget this device?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profiles associated with device &quot;%1&quot; will be deleted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forget</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Multiple profiles selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy to</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to delete the profile &quot;%1&quot;?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to delete this profile?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to delete these %1 profiles?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad Profile (*.tessalyPadProfile)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The profile could not be exported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All (*.tessalyPadProfile *.iic);; Profiles (*.tessalyPadProfile);; Legacy .iic (*.iic)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are about to import a profile with a legacy format.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please save it in a new format.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import and Re-save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Other...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose App</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no application at path %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This profile is the default profile. However there are other profiles marked as default profile.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There are multiple profiles marked as default profile. This profile won&apos;t be executed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This profile will be triggered by the application %1. However, there are other profiles using the same application.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There are multiple profiles using the application %1. This profile won&apos;t be executed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Software Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brightness:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update Firmware…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forget Device...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad is powered by Qt.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add an Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Email:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select an account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad will automatically switch to this profile when the following application is in the foreground.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accounts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profiles</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The profile could not be imported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing of &quot;%1&quot; was stored: it is not a profile that Tessaly Pad can read, or the disk may be full.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only one profile of the archive was imported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds more than one profile, but a profile archive carries one: &quot;%2&quot; was imported and the others were left out.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PropertyInspectorBase</name>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set from File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create New Icon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset to Default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select Image File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Images (</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default Profile</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>copy %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SaveFailureReport</name>
    <message>
        <source>The change to the profile &quot;%1&quot; could not be saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The changes to %1 profiles could not be saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It is not kept: the keys show what is stored. The disk may be full.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>Tessaly Pad has no folder for its instance lock.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Without the lock it cannot tell whether it runs already, and two instances would both act on every key press, so it does not start.

%1

The folder is $XDG_RUNTIME_DIR when that is a folder of yours, else tessalypad/runtime in your cache folder ($XDG_CACHE_HOME, else ~/.cache), which must be a folder of yours and not a link.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad cannot take its instance lock.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Without the lock it cannot tell whether it runs already, and two instances would both act on every key press, so it does not start.

%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad runs without its usual instance lock.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad could not hand your request to the running instance.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad runs already, so this start hands its request to it and ends, but that did not work:

%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TrayProfileMenus</name>
    <message>
        <source>Profiles</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdatesMgr</name>
    <message>
        <source>Software Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip This Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remind Me Later</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad %1 is now available — you have %2.
Would you like to install it now?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You&apos;re up to date!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessaly Pad %1 is the latest version.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updating Tessaly Pad…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading Update…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A new version of Tessaly Pad is available!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 MB of %2 MB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The downloaded update could not be verified.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update Error!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred while retrieving update information.
Please try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This version of Tessaly Pad does not check for updates.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It was built without an update address. Updates come from where you got the program.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
