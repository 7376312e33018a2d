function folder = zt_fresh_folder(label)
% ZT_FRESH_FOLDER  A new empty folder under the system's temporary folder.
folder = [tempname(), '-', label];
[ok, message] = mkdir(folder);
if ~ok
  error('zt:folder', 'cannot make %s: %s', folder, message);
end
end
